# Thin wrapper around CMake: every target runs the set-up first, so a new
# machine needs nothing but this checkout.
BUILD ?= build
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

.PHONY: setup build test test-sanitize test-valgrind demo bench fuzz-smoke clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: setup
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON >/dev/null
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
	@cmake -S . -B $(VALGRIND_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_BUILD_TOOLS=ON \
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

# The repository is made first, with a branch name, only to keep git's hints
# about naming the first branch out of the demo's output.
demo: build
	@rm -rf demo-wiki
	@if [ -x $(BUILD)/tools/quarn ]; then \
		git init -q -b main demo-wiki && \
		$(BUILD)/tools/quarn import examples/older.sql demo-wiki && \
		git -C demo-wiki log --stat --format='%h %ad %an: %s' --date=iso-strict; \
	else \
		echo "the quarn tool is not built"; exit 1; \
	fi

bench: setup
	@bash bench/run.sh

fuzz-smoke: setup
	@bash fuzz/run.sh smoke

clean:
	@rm -rf $(BUILD) build-sanitize build-release demo-wiki
