# The two quick-start commands: `make demo` and `make test`. Both install
# what is missing (scripts/install-deps), configure and build first.
# `make windows` cross-builds the Windows programs, tests them under Wine and
# fills dist/ (scripts/windows).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo windows clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/bin/velltext -o out examples
	$(BUILD)/bin/velltext --site -o out/site examples
	@echo "The pages are in $(CURDIR)/out/ (start with out/Demo.dpr.html);"
	@echo "the code browser of examples/ is $(CURDIR)/out/site/index.html."

windows: configure
	scripts/install-deps windows
	JOBS=$(JOBS) scripts/windows $(BUILD)

clean:
	rm -rf $(BUILD) out build-win64 build-win32 dist
