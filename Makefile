# Everything runs in the project's Python 2.7 environment, .venv/, which
# `make env` sets up from nothing (Python 2.7 from Debian 11's suite, then the
# pinned requirements).  Every target that needs it pulls it in.
PYTHON := .venv/bin/python
WITH_NLTK := scripts/with-nltk-data.sh
PYTEST_ARGS ?=
BENCH_ARGS ?=

.PHONY: all env env3 build build3 test bench bench-cores bench-cluster bench-import report browser sevenzip clean wheel sdist check-wheel tools-env

all: build

env:
	@bash scripts/install-python2.sh
	@bash scripts/make-venv.sh

# The Python 3 environment, .venv3/, from Debian's own python3 (3.11) with the
# pinned requirements3.txt.  Its NLTK data (see README) is prepared by
# scripts/nltk-data.sh when a target first needs it, as for 2.7.
PYTHON3 := .venv3/bin/python

env3:
	@bash scripts/install-python3.sh
	@PYTHON3=/usr/bin/python3 VENV=.venv3 REQUIREMENTS=requirements3.txt bash scripts/make-venv.sh

# Proof of robustness (after `make test`): no reference leaks under the debug
# interpreters (Debian's python2.7-dbg, from install-python2.sh, and
# python3-dbg, from install-python3.sh, each in its own environment,
# .venv-dbg/ and .venv3-dbg/, with the same pinned requirements as its release
# twin), then the whole suite against builds with AddressSanitizer and
# UndefinedBehaviorSanitizer on both interpreters, with no report.
DEBUG_PYTHON := .venv-dbg/bin/python
DEBUG_PYTHON3 := .venv3-dbg/bin/python
LEAK_TESTS := tests/test_leaks.py tests/test_leaks_analyses.py tests/test_hostile.py \
	tests/test_legacy_text.py tests/test_leaks_textengine.py

.PHONY: check debug-env debug-build debug-env3 debug-build3 leaks sanitize

check: leaks sanitize

debug-env: env
	@PYTHON2=/usr/bin/python2.7-dbg VENV=.venv-dbg bash scripts/make-venv.sh

# NLTK's `regex` is compiled here against the debug interpreter: a release
# wheel's code would change reference counts that the debug total does not
# see (tests/test_leaks.py checks that every loaded extension is a debug one).
debug-env3: env3
	@PIP_NO_BINARY=regex PYTHON3=/usr/bin/python3-dbg VENV=.venv3-dbg \
		REQUIREMENTS=requirements3.txt bash scripts/make-venv.sh

# forumstat_d.so and geodist_d.so here, the names the debug interpreter loads.
debug-build: debug-env
	@$(DEBUG_PYTHON) setup.py --quiet build_ext --inplace

# forumstat.cpython-311d-x86_64-linux-gnu.so and its geodist twin here: the
# debug interpreter's tag comes first among the names it loads.
debug-build3: debug-env3
	@$(DEBUG_PYTHON3) setup.py --quiet build_ext --inplace

# The leak checks, and the hostile-input tests with the interpreter's own
# debug checks of reference counts and freed memory: on 2.7, then on 3.  On 3
# without the million records: 3.11's debug collector walks its whole lists on
# every collection, which makes that test take minutes there (loading and
# sorting a million dicts); it runs on 2.7's debug interpreter, and on 3 in
# `make test` and under both sanitizers.
leaks: debug-build debug-build3
	$(WITH_NLTK) $(DEBUG_PYTHON) -m pytest $(LEAK_TESTS) -p no:cacheprovider $(PYTEST_ARGS)
	PYTHON=$(DEBUG_PYTHON3) $(WITH_NLTK) $(DEBUG_PYTHON3) -m pytest $(LEAK_TESTS) \
		--deselect tests/test_hostile.py::test_a_million_records \
		-p no:cacheprovider $(PYTEST_ARGS)

sanitize: build build3
	@bash scripts/sanitize.sh $(PYTEST_ARGS)

build: env
	@$(PYTHON) setup.py --quiet build_ext --inplace

# The same sources built for Python 3: forumstat.cpython-311-x86_64-linux-gnu.so
# and geodist.cpython-311-...so here, beside the 2.7 build.
build3: env3
	@$(PYTHON3) setup.py --quiet build_ext --inplace

# Python 3.12 and 3.13, the Python 3 of Ubuntu 24.04 and Debian 13, from
# pyenv's builds (scripts/pyenv-venv.sh): each its own environment (.venv312,
# .venv313, the pins of requirements3.txt), build beside the others
# (forumstat.cpython-312-...so) and run of the suite, with the NLTK data of
# Python 3.  Where pyenv has no such version each step says so and how to get
# it, and skips.  `make test` runs them after 2.7 and 3.11.
PYENV_MINORS := 312 313

define PYENV_VERSION_TARGETS
.PHONY: env$(1) build$(1) test$(1) bench$(1)
env$(1):
	@bash scripts/pyenv-venv.sh 3.$(1:3%=%) .venv$(1)
build$(1): env$(1)
	@if [ -x .venv$(1)/bin/python ]; then .venv$(1)/bin/python setup.py --quiet build_ext --inplace; fi
test$(1): build$(1) browser sevenzip
	@if [ -x .venv$(1)/bin/python ]; then \
		PYTHON=.venv$(1)/bin/python $(WITH_NLTK) .venv$(1)/bin/python -m pytest tests $(PYTEST_ARGS); fi
bench$(1): build$(1)
	@if [ -x .venv$(1)/bin/python ]; then \
		PYTHON=.venv$(1)/bin/python $(WITH_NLTK) .venv$(1)/bin/python -m bench.run $(BENCH_ARGS); fi
endef
$(foreach minor,$(PYENV_MINORS),$(eval $(call PYENV_VERSION_TARGETS,$(minor))))

# Headless Chromium, in which a test opens the HTML report (skipped, saying
# why, where it cannot be installed).
browser:
	@bash scripts/install-chromium.sh

# Debian's 7z, with which forumstat-import reads a site's .7z archive (and
# the tests make one); the archive tests skip, saying why, without it.
sevenzip:
	@bash scripts/install-7z.sh

# The suite on 2.7, then on 3.11 with the NLTK data of Python 3, then on 3.12
# and 3.13 where pyenv has them (see above).
test: build build3 browser sevenzip
	$(WITH_NLTK) $(PYTHON) -m pytest tests $(PYTEST_ARGS)
	PYTHON=$(PYTHON3) $(WITH_NLTK) $(PYTHON3) -m pytest tests $(PYTEST_ARGS)
	@$(MAKE) --no-print-directory $(PYENV_MINORS:%=test%)

# The Python 3 tool environment, .venv-tools/, with auditwheel and patchelf.
TOOLS := .venv-tools/bin
tools-env:
	@bash scripts/make-tools.sh

# Binary wheels, in dist/: one for Debian's CPython 2.7 (cp27mu), built in
# .venv/, and one for its CPython 3 (cp311), built in .venv3/, each repaired
# by auditwheel to the manylinux tag that its symbols allow.  Each holds the
# two modules, their type stubs and whatever Python packages setup.py
# declares.  The Python 3 wheel is for that interpreter's own ABI, not the
# stable one: the traceback entries need frames and code objects, which the
# limited API does not offer.  So 3.12 and 3.13, where pyenv has them, get
# a wheel each (cp312, cp313), built in their own environments.
wheel: env env3 tools-env $(PYENV_MINORS:%=env%)
	rm -rf build/wheel dist/forumstat-*.whl
	@$(PYTHON) setup.py --quiet bdist_wheel --dist-dir build/wheel
	@$(PYTHON3) setup.py --quiet bdist_wheel --dist-dir build/wheel
	@for minor in $(PYENV_MINORS); do \
		if [ -x .venv$$minor/bin/python ]; then \
			.venv$$minor/bin/python setup.py --quiet bdist_wheel --dist-dir build/wheel || exit 1; \
		fi; \
	done
	for built in build/wheel/forumstat-*.whl; do \
		PATH="$(CURDIR)/$(TOOLS):$$PATH" $(TOOLS)/auditwheel repair --strip \
			--wheel-dir dist "$$built" || exit 1; \
	done
	@ls -l dist/forumstat-*.whl

# The source distribution, in dist/.
sdist: env
	@$(PYTHON) setup.py --quiet sdist --dist-dir dist

# Each wheel of dist/ installed into a fresh environment of its interpreter
# without a compiler, and the test suite run against that copy (about a
# minute and a half each); on 3.12 and 3.13 a short part of it
# (scripts/check-wheel.sh says which).
check-wheel: wheel
	@bash scripts/check-wheel.sh $(PYTEST_ARGS)

# The module against the pure-Python baseline, on 2.7 (bench/results.md),
# then on 3.11 against the same steps in Python 3 (bench/results3.md), each
# followed by the report command's engine at 1, 2, 4, 8 and all cores against
# analyze_data (bench-cores, its section of the same file), then on 3.12 and
# 3.13 where pyenv has them (bench/results312.md, bench/results313.md; the
# module alone).  Not part of `test`: it takes about half an hour on each
# interpreter.
bench: build build3
	$(WITH_NLTK) $(PYTHON) -m bench.run $(BENCH_ARGS)
	$(WITH_NLTK) $(PYTHON) -m bench.cores
	PYTHON=$(PYTHON3) $(WITH_NLTK) $(PYTHON3) -m bench.run $(BENCH_ARGS)
	PYTHON=$(PYTHON3) $(WITH_NLTK) $(PYTHON3) -m bench.cores
	@$(MAKE) --no-print-directory $(PYENV_MINORS:%=bench%)

# The engine's part alone (about ten minutes on both interpreters).
bench-cores: build build3
	$(WITH_NLTK) $(PYTHON) -m bench.cores
	PYTHON=$(PYTHON3) $(WITH_NLTK) $(PYTHON3) -m bench.cores

# The report on a Dask LocalCluster of every core against the engine and
# analyze_data on the big dump as partitions (Python 3 only; a few minutes);
# its section of bench/results3.md.  Not part of `bench`.
bench-cluster: build3
	PYTHON=$(PYTHON3) $(WITH_NLTK) $(PYTHON3) -m bench.cluster $(BENCH_ARGS)

# forumstat-import's speed and memory on a synthetic Posts.xml of about
# 500 MB (built under bench/data/), on 3 and on 2.7, against the
# straightforward converter; a few minutes.  Not part of `bench`.
bench-import: env env3
	$(PYTHON3) -m bench.importer $(BENCH_ARGS)

clean:
	rm -rf build dist *.so *.egg-info .pytest_cache tests/__pycache__
	find . -name '*.pyc' -delete

# The sample lies at the default path, ./scrapping-results.json, of examples/.
# On 2.7; `make report PY=3` on Python 3.
PY ?= 2
REPORT_PYTHON := $(if $(filter 3,$(PY)),$(PYTHON3),$(PYTHON))
report: $(if $(filter 3,$(PY)),build3,build)
	cd examples && PYTHONPATH=$(CURDIR) PYTHON=$(CURDIR)/$(REPORT_PYTHON) \
		$(CURDIR)/$(WITH_NLTK) $(CURDIR)/$(REPORT_PYTHON) report.py
