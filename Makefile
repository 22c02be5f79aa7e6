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

.PHONY: all build configure test check-deep demo bench ipk cross-arm cross-mipsel clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_ARGS)

configure: $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE deep

# The deep checks: the hostile generator and the leak counts at full size and
# memcheck; the whole module suite again with the sanitizers (Python 2.7 and
# the first Python 3); the fuzzers.
comma := ,
DEEP_ARGS := $(if $(PYTHON2),"-DPYTHON2=$(PYTHON2)") \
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

# Benchmarks (no pass or fail): make bench [PY=3] [ARGS=--quick]
bench: build
	$(BUILD)/python$(PY) bench/bench.py --build $(BUILD) $(ARGS)

ipk: build
	cmake --build $(BUILD) --target ipk
	@find $(BUILD)/ipk -name '*.ipk' | sort

# Cross builds with Debian's cross compilers, or an SDK's (see the README):
# make cross-arm JOS_SYSROOT=/path/to/sdk/sysroots/<machine>
cross-arm cross-mipsel: cross-%:
	cmake -S . -B $(BUILD)-$* $(GENERATOR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/$(TOOLCHAIN_$*).cmake \
	  $(if $(JOS_SYSROOT),"-DJOS_SYSROOT=$(JOS_SYSROOT)") $(CMAKE_ARGS)
	cmake --build $(BUILD)-$* -j $(JOBS)

TOOLCHAIN_arm := arm-linux-gnueabihf
TOOLCHAIN_mipsel := mipsel-linux-gnu

clean:
	rm -rf $(BUILD) $(BUILD)-arm $(BUILD)-mipsel $(BUILD)-asan $(BUILD)-fuzz
