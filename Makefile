# Thin wrapper around CMake: every target runs the set-up first, so a new
# machine needs nothing but this checkout.
BUILD ?= build
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

# CI sets QUARN_WERROR=ON, so a warning fails its build; everyone else sees
# warnings without being stopped by one a newer compiler brings. Every
# configure names it, so a build directory never keeps another run's choice.
QUARN_WERROR ?= OFF
CONFIGURE = cmake -S . -DQUARN_WERROR=$(QUARN_WERROR)
CLANG_FORMAT ?= clang-format-14

.PHONY: setup build test test-sanitize test-valgrind test-portable test-portable-fallback \
	test-portable-aarch64 format-check format demo bench fuzz-smoke clean

setup:
	@bash scripts/setup.sh

build: setup
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: setup
	@$(CONFIGURE) -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON >/dev/null
	@cmake --build build-sanitize -j $(JOBS)
	@cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# Memcheck over the interface tests and over real imports through the shared
# library (the tool is its host), in a build of its own so the tool is there
# whatever the main build was configured with. git's children are not
# traced: they are git's own. Slow, so not part of CI.
VALGRIND_BUILD ?= build-valgrind
VALGRIND = valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
	--trace-children=no -q
test-valgrind: setup
	@$(CONFIGURE) -B $(VALGRIND_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_BUILD_TOOLS=ON \
		-DQUARN_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(VALGRIND_BUILD) -j $(JOBS) --target quarn_api_tests quarn_tool
	@$(VALGRIND) $(VALGRIND_BUILD)/tests/quarn_api_tests
	@rm -rf $(VALGRIND_BUILD)/wiki
	@for dump in examples/older.sql examples/newer.sql tests/fixtures/real/mw139gz-default.sql; do \
		echo "valgrind: import $$dump"; \
		$(VALGRIND) $(VALGRIND_BUILD)/tools/quarn import $$dump \
			$(VALGRIND_BUILD)/wiki/$$(basename $$dump .sql) >/dev/null || exit $$?; \
	done
	@$(VALGRIND) $(VALGRIND_BUILD)/tools/quarn inspect tests/fixtures/real/mw139-hexblob.sql >/dev/null
	@rm -rf $(VALGRIND_BUILD)/wiki
	@echo "valgrind: no errors"

# The whole suite on the code paths a machine without SSE2 takes: once on
# this machine with the plain fallbacks forced, once built for aarch64 and
# run under qemu-user. The cross build leaves out the tool and the tests
# that run host programs on what was built (see tests/CMakeLists.txt); its
# packages are installed on first use. Only the forced fallback is in CI.
# qemu-user runs posix_spawn's vfork as a plain fork, so a failed exec
# shows as the child's exit status 127 instead of an error from the call:
# the test that pins that error for a missing git cannot pass there. Nor
# can the one that limits a child's address space to make an index fail:
# qemu maps its own memory inside that limit.
test-portable: test-portable-fallback test-portable-aarch64

test-portable-fallback: setup
	@$(CONFIGURE) -B build-portable -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_PORTABLE=ON \
		-DQUARN_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-portable -j $(JOBS)
	@cd build-portable && ctest --output-on-failure -j $(JOBS)

test-portable-aarch64:
	@bash scripts/setup.sh --cross aarch64
	@$(CONFIGURE) -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-linux-gnu.cmake \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_BUILD_TOOLS=OFF -DQUARN_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-aarch64 -j $(JOBS)
	@cd build-aarch64 && ctest --output-on-failure -j $(JOBS) \
		-E '^(FakeGit\.MissingGitIsReported|BadInput\.IndexThatCannotBeBuiltStopsTheCheckAndLosesNoText)$$'

# Every tracked C and C++ file but the fuzzers' seed inputs, against the
# repository's .clang-format; the check changes nothing, `make format` does.
FORMAT_FILES = git ls-files -z -- '*.c' '*.cpp' '*.h' ':(exclude)fuzz/corpus/*'
format-check: setup
	@$(FORMAT_FILES) | xargs -0 $(CLANG_FORMAT) --dry-run -Werror
	@echo "format-check: $$($(FORMAT_FILES) | tr -cd '\0' | wc -c) files formatted"

format: setup
	@$(FORMAT_FILES) | xargs -0 $(CLANG_FORMAT) -i

# The demo imports the older dump, then updates the mirror with the newer
# one, and shows what the update added. The repository is made first, with
# a branch name, only to keep git's hints about naming the first branch out
# of the demo's output.
demo: build
	@rm -rf demo-wiki
	@if [ -x $(BUILD)/tools/quarn ]; then \
		git init -q -b main demo-wiki && \
		echo '$$ quarn import examples/older.sql demo-wiki' && \
		$(BUILD)/tools/quarn import examples/older.sql demo-wiki && \
		git -C demo-wiki log --format='%h %ad %an: %s' --date=short && \
		before=$$(git -C demo-wiki rev-parse HEAD) && \
		echo && echo '$$ quarn import examples/newer.sql demo-wiki' && \
		$(BUILD)/tools/quarn import examples/newer.sql demo-wiki && \
		git -C demo-wiki log --stat --format='%h %ad %an: %s' --date=short $$before..HEAD; \
	else \
		echo "the quarn tool is not built"; exit 1; \
	fi

# The tool, the library with its header, pkg-config file and CMake package,
# and the manual page, under PREFIX.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

bench: setup
	@bash bench/run.sh

fuzz-smoke: setup
	@bash fuzz/run.sh smoke

clean:
	@rm -rf $(BUILD) build-sanitize build-release build-portable build-aarch64 $(VALGRIND_BUILD) \
		demo-wiki
