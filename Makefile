# Everything runs in the project's Python 2.7 environment, .venv/, which
# `make env` sets up from nothing (Python 2.7 from Debian 11's suite, then the
# pinned requirements).  Every target that needs it pulls it in.
PYTHON := .venv/bin/python
WITH_NLTK := scripts/with-nltk-data.sh
PYTEST_ARGS ?=
BENCH_ARGS ?=

.PHONY: all env build test bench report clean

all: build

env:
	@bash scripts/install-python2.sh
	@bash scripts/make-venv.sh

build: env
	@$(PYTHON) setup.py --quiet build_ext --inplace

test: build
	$(WITH_NLTK) $(PYTHON) -m pytest tests $(PYTEST_ARGS)

# The module against the pure-Python baseline; writes bench/results.md.  Not
# part of `test`: it takes about half an hour.
bench: build
	$(WITH_NLTK) $(PYTHON) -m bench.run $(BENCH_ARGS)

clean:
	rm -rf build *.so *.egg-info .pytest_cache tests/__pycache__
	find . -name '*.pyc' -delete

# The sample lies at the default path, ./scrapping-results.json, of examples/.
report: build
	cd examples && PYTHONPATH=$(CURDIR) $(CURDIR)/$(WITH_NLTK) $(CURDIR)/$(PYTHON) report.py
