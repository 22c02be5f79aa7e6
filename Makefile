# The two commands a newcomer needs: `make demo` and `make test`.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=
ifdef PYTHON2
CMAKE_ARGS += "-DPYTHON2=$(PYTHON2)"
endif
ifdef PYTHON3
CMAKE_ARGS += "-DPYTHON3=$(PYTHON3)"
endif
# make demo PY=3 runs the demo on the Python 3 build.
PY ?= 2
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build configure test check-deep demo screenshot docs-screenshot bench ipk clean help

help:
	@echo "make demo          build, then run the screen in the stand-in box (ARGS=\"--help\" for its options)"
	@echo "make build         configure (once) and build the modules, the tests and the stand-in boxes"
	@echo "make test          build, then run every test but the deep ones; lists what was skipped"
	@echo "make check-deep    the hostile generator and leak counts at full size, memcheck, sanitizers, fuzzers"
	@echo "make bench         benchmarks beside their goals (PY=3 for Python 3, ARGS=--quick for a first look)"
	@echo "make screenshot    build/screen-1280x720.png: the demo drawn by headless Chromium (DESKTOP=1920x1080 for full HD;"
	@echo "                   ARGS=--details: build/screen-details-1280x720.png, the highlighted line's details and poster)"
	@echo "make docs-screenshot  docs/screen.png, the README's picture, in the font DejaVu Sans (fonts-dejavu-core);"
	@echo "                   ARGS=--details: docs/screen-details.png"
	@echo "make ipk           one opkg package per interpreter built, under build/ipk"
	@echo "make box-sysroot   a box's runtime from Debian's packages (ARCH=armhf, mipsel or aarch64)"
	@echo "make box           the module and packages for a box's CPU (ARCH=...)"
	@echo "make test-box      the box build's tests under qemu-user or qemu-user-static (ARCH=...)"
	@echo "make clean         remove every build folder"
	@echo "Interpreters: PYTHON2=/path/python2.7 PYTHON3=/a/python3.9,/b/python3.13; PY=3 for demo and bench."

all: build

# A first configure, or interpreters named on the command line (which an
# existing build/ takes as well: make PYTHON3=... test).
configure:
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || [ -n "$(strip $(CMAKE_ARGS))" ]; then \
	  echo cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_ARGS); \
	  cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_ARGS); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Ends with the tests that were skipped and why.
test: build
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE deep || status=$$?; \
	  $(TOOL_PYTHON) tools/skipped.py $(BUILD)/Testing/Temporary/LastTest.log; exit $$status

# The deep checks: the hostile generator and the leak counts at full size and
# memcheck; the whole module suite again with the sanitizers (Python 2.7 and
# the first Python 3); the fuzzers.
comma := ,
DEEP_ARGS := -DJOS_PYTHON3_ALL=OFF $(if $(PYTHON2),"-DPYTHON2=$(PYTHON2)") \
  $(if $(PYTHON3),"-DPYTHON3=$(firstword $(subst ;, ,$(subst $(comma), ,$(PYTHON3))))")
check-deep: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L deep
	cmake -S . -B $(BUILD)-asan $(GENERATOR) -DJOS_SANITIZE=ON $(DEEP_ARGS)
	cmake --build $(BUILD)-asan -j $(JOBS)
	ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) -LE deep
	cmake -S . -B $(BUILD)-fuzz $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++ -DJOS_FUZZ=ON $(DEEP_ARGS)
	cmake --build $(BUILD)-fuzz --target fuzz_all -j $(JOBS)
	ctest --test-dir $(BUILD)-fuzz --output-on-failure -j $(JOBS) -L fuzz

demo: build
	$(BUILD)/python$(PY) tools/demo.py --build $(BUILD) $(ARGS)

# A picture of the demo after one move down, drawn by headless Chromium as
# the viewer test draws it: make screenshot writes it into the build folder
# (DESKTOP=1920x1080 for a full-HD box); make docs-screenshot refreshes the
# README's docs/screen.png at 1280x720 in the font the project names, so
# that the committed picture changes only where the screen does.
CHROMIUM ?= chromium
DESKTOP ?= 1280x720
DOCS_FONT := DejaVu Sans
DOCS_FONT_PACKAGE := fonts-dejavu-core
# ARGS=--details draws the details of the highlighted line (screen-details).
SHOT_KIND = $(if $(findstring --details,$(ARGS)),-details)
SHOT_DESKTOP = $(DESKTOP)
SHOT_FONT =
SHOT_OUT = $(BUILD)/screen$(SHOT_KIND)-$(DESKTOP).png
define take-screenshot
	@command -v $(CHROMIUM) >/dev/null 2>&1 || { echo "make $@ needs Chromium: apt-get install chromium (or CHROMIUM=/path/to/chromium)" >&2; exit 2; }
	$(BUILD)/python$(PY) tools/demo.py --build $(BUILD) --keys down --desktop $(SHOT_DESKTOP) \
	  $(if $(SHOT_FONT),--font "$(SHOT_FONT)") --snapshot $(BUILD)/screen.html $(ARGS) >/dev/null
	$(CHROMIUM) --headless --disable-gpu --hide-scrollbars $(if $(filter 0,$(shell id -u)),--no-sandbox) \
	  --user-data-dir=$(abspath $(BUILD))/chromium-profile --allow-file-access-from-files \
	  --window-size=$(subst x,$(comma),$(SHOT_DESKTOP)) --screenshot=$(abspath $(SHOT_OUT)) \
	  file://$(abspath $(BUILD))/screen.html 2>/dev/null
	@echo "$(SHOT_OUT) written"
endef

screenshot: build
	$(take-screenshot)

docs-screenshot: SHOT_DESKTOP = 1280x720
docs-screenshot: SHOT_FONT = $(DOCS_FONT)
docs-screenshot: SHOT_OUT = docs/screen$(SHOT_KIND).png
docs-screenshot: build
	@command -v fc-list >/dev/null 2>&1 && fc-list "$(DOCS_FONT)" | grep -q . || { \
	  echo "make docs-screenshot draws in $(DOCS_FONT): apt-get install $(DOCS_FONT_PACKAGE) fontconfig" >&2; exit 2; }
	$(take-screenshot)

# Benchmarks (no pass or fail): make bench [PY=3] [ARGS=--quick]
bench: build
	$(BUILD)/python$(PY) bench/bench.py --build $(BUILD) $(ARGS)
	$(if $(findstring --only,$(ARGS)),,$(BUILD)/python$(PY) bench/details.py --build $(BUILD) $(ARGS))

ipk: build
	cmake --build $(BUILD) --target ipk
	@find $(BUILD)/ipk -name '*.ipk' | sort

# Box builds (see the README): for each CPU, the module for every target
# Python of the sysroot, its packages, the baseline check, and the module
# suites on the box's CPU under qemu-user.
#   make box-sysroot ARCH=armhf   lays out sysroots/armhf from Debian's packages
#   make box ARCH=armhf           builds into build-box-armhf
#   make test-box ARCH=armhf      builds, then tests there
# ARCH is armhf, mipsel or aarch64. JOS_SYSROOT=/path/to/sdk/sysroots/<machine>
# builds against an image SDK's sysroot instead.
ARCH ?= armhf
SYSROOTS ?= sysroots
BOX_BUILD = $(BUILD)-box-$(ARCH)
TOOLCHAIN_armhf := arm-linux-gnueabihf
TOOLCHAIN_mipsel := mipsel-linux-gnu
TOOLCHAIN_aarch64 := aarch64-linux-gnu
DEBIAN_ARCH_armhf := armhf
DEBIAN_ARCH_mipsel := mipsel
DEBIAN_ARCH_aarch64 := arm64
BOX_SYSROOT = $(or $(JOS_SYSROOT),$(abspath $(SYSROOTS)/$(ARCH)/current))
TOOL_PYTHON := $(shell command -v python3 || command -v python2.7)

.PHONY: box box-sysroot test-box test-box-emulator box-arch
box-arch:
	@test -n "$(TOOLCHAIN_$(ARCH))" || { echo "ARCH=$(ARCH): choose armhf, mipsel or aarch64" >&2; exit 2; }

box-sysroot: box-arch
	$(TOOL_PYTHON) tools/box_sysroot.py --arch $(DEBIAN_ARCH_$(ARCH)) --out $(SYSROOTS)/$(ARCH)

CROSS_PACKAGE_armhf := g++-arm-linux-gnueabihf
CROSS_PACKAGE_mipsel := g++-mipsel-linux-gnu
CROSS_PACKAGE_aarch64 := g++-aarch64-linux-gnu
box: box-arch
	@case "$(CMAKE_ARGS)" in *JOS_CROSS_PREFIX*) ;; *) command -v $(TOOLCHAIN_$(ARCH))-g++ >/dev/null 2>&1 || { \
	  echo "make box ARCH=$(ARCH) needs the cross compiler $(TOOLCHAIN_$(ARCH))-g++: apt-get install $(CROSS_PACKAGE_$(ARCH))" >&2; exit 2; } ;; esac
	@test -d "$(BOX_SYSROOT)" || { echo "No sysroot $(BOX_SYSROOT): run make box-sysroot ARCH=$(ARCH) first" >&2; exit 2; }
	cmake -S . -B $(BOX_BUILD) $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$(TOOLCHAIN_$(ARCH)).cmake \
	  "-DJOS_SYSROOT=$(BOX_SYSROOT)" $(CMAKE_ARGS)
	cmake --build $(BOX_BUILD) -j $(JOBS)
	@find $(BOX_BUILD)/ipk -name '*.ipk' | sort

# The emulator of the box's CPU, found as CMake finds it (cmake/CrossPython.cmake):
# qemu-user's qemu-<cpu>, else qemu-user-static's qemu-<cpu>-static.
QEMU_CPU_armhf := arm
QEMU_CPU_mipsel := mipsel
QEMU_CPU_aarch64 := aarch64
QEMU = $(firstword $(foreach name,qemu-$(QEMU_CPU_$(ARCH)) qemu-$(QEMU_CPU_$(ARCH))-static,$(shell command -v $(name) 2>/dev/null)))
test-box-emulator: box-arch
	@test -n "$(QEMU)" || { echo "make test-box ARCH=$(ARCH) needs qemu-$(QEMU_CPU_$(ARCH)) or qemu-$(QEMU_CPU_$(ARCH))-static: apt-get install qemu-user (or qemu-user-static)" >&2; exit 2; }
	@echo "make test-box: the box's CPU under $(QEMU)"

test-box: test-box-emulator box
	ctest --test-dir $(BOX_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(BUILD)-box-* $(BUILD)-asan $(BUILD)-fuzz
