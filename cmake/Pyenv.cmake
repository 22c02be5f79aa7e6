# The interpreters pyenv has installed ($PYENV_ROOT, else ~/.pyenv): in
# <out>, the paths matching versions/<pattern>, oldest version first (pass
# ORDER DESCENDING for the newest first).
function(jos_pyenv_interpreters pattern out)
  set(root "$ENV{PYENV_ROOT}")
  if(NOT root)
    set(root "$ENV{HOME}/.pyenv")
  endif()
  file(GLOB found "${root}/versions/${pattern}")
  list(SORT found COMPARE NATURAL ${ARGN})
  set(${out} ${found} PARENT_SCOPE)
endfunction()
