# The two quick-start commands: `make demo` and `make test`. Both install
# what is missing (scripts/install-deps), configure and build first; `make
# demo` builds only the converter it runs.
#
# Installing: `make install` (PREFIX, DESTDIR), `make package` (the Debian
# packages, in $(PKG_BUILD)/), `make package-test` (installs them on this
# machine, tries each program, removes them again; needs root).
#
# `make windows` cross-builds the Windows programs, tests them under Wine and
# fills dist/ (scripts/windows).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=
PKG_BUILD ?= build-pkg

# What configuring needs, without the tools of the tests that cross programs
# (Apache, Chromium, Node.js, clang): enough for `make demo`.
CONFIGURE_DEPS = build isapi wizard addin

# The packages are built as Debian builds its own: the hardening flags
# (stack protector, fortified functions, read-only relocations, immediate
# binding) from dpkg-buildflags, and paths under /usr.
PKG_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
PKG_CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
	-DVELLTEXT_BENCH=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	-DCMAKE_CXX_FLAGS="$$($(PKG_FLAGS) CPPFLAGS) $$($(PKG_FLAGS) CXXFLAGS)" \
	-DCMAKE_EXE_LINKER_FLAGS="$$($(PKG_FLAGS) LDFLAGS)" \
	-DCMAKE_MODULE_LINKER_FLAGS="$$($(PKG_FLAGS) LDFLAGS)" \
	-DCMAKE_SHARED_LINKER_FLAGS="$$($(PKG_FLAGS) LDFLAGS)"

.PHONY: all deps configure-deps configure build test demo install package package-test windows clean

all: build

deps:
	scripts/install-deps

configure-deps:
	scripts/install-deps $(CONFIGURE_DEPS)

configure: configure-deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target velltext
	$(BUILD)/bin/velltext -o out examples
	$(BUILD)/bin/velltext --site -o out/site examples
	@echo "The pages are in $(CURDIR)/out/ (start with out/Demo.dpr.html);"
	@echo "the code browser of examples/ is $(CURDIR)/out/site/index.html."

install: configure-deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS) --target installables
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

package: configure-deps
	cmake -S . -B $(PKG_BUILD) -G Ninja $(PKG_CMAKE_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(PKG_BUILD) -j $(JOBS) --target installables
	cd $(PKG_BUILD) && cpack -G DEB
	@ls -l $(PKG_BUILD)/*.deb

package-test: package
	scripts/install-deps package-test
	packaging/test-packages $(PKG_BUILD)

windows: configure
	scripts/install-deps windows
	JOBS=$(JOBS) scripts/windows $(BUILD)

clean:
	rm -rf $(BUILD) $(PKG_BUILD) out build-win64 build-win32 dist
