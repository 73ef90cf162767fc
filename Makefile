# make run   : install what is needed, build and start Tindral
# make test  : install what is needed, build and run every test
# make sanitize : the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer, in build-sanitize/
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: setup configure build run test bench sanitize clean

setup:
	scripts/setup.sh

configure:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: setup build
	$(BUILD)/tindral

# The tests run with a sound server, so that the player's sound path is part of every run, the window runs under
# Xvfb included; with TINDRAL_NO_SOUND set, none is started.
test: setup build
	if [ -z "$$TINDRAL_NO_SOUND" ]; then PULSE_SERVER=$$(scripts/start-sound.sh) || exit 1; export PULSE_SERVER; fi; \
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 900

bench: setup build
	scripts/run-benchmarks.sh $(BUILD)

sanitize:
	$(MAKE) test BUILD=build-sanitize BUILD_TYPE=Sanitize

clean:
	rm -rf $(BUILD)
