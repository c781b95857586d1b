#!/usr/bin/env bash
# Creates the project's Python 2.7 environment at .venv/ with the pinned
# requirements (or, with PYTHON2 and VENV set, another one, such as the debug
# interpreter's at .venv-dbg/).  Python 2.7 itself comes from
# install-python2.sh.  virtualenv (the last series that still makes Python
# 2.7 environments) runs from a small Python 3 tool environment at
# .venv-tools/.
#
# With PYTHON3 set, the environment is made from that Python 3 interpreter
# with its own venv module instead (the Python 3 environment: PYTHON3=
# /usr/bin/python3 VENV=.venv3 REQUIREMENTS=requirements3.txt).
#
# Idempotent: a finished environment whose requirements have not changed is
# left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

python2=${PYTHON2:-/usr/bin/python2.7}
python3=${PYTHON3:-}
venv=${VENV:-.venv}
requirements=${REQUIREMENTS:-requirements.txt}
tools=.venv-tools
stamp=$venv/.requirements

if [ -x "$venv/bin/python" ] && [ -f "$stamp" ] && cmp -s "$requirements" "$stamp"; then
    exit 0
fi

if [ ! -x "$venv/bin/python" ] && [ -n "$python3" ]; then
    "$python3" -m venv "$venv"
elif [ ! -x "$venv/bin/python" ]; then
    if [ ! -x "$tools/bin/virtualenv" ]; then
        python3 -m venv "$tools"
        if ! "$tools/bin/pip" install --disable-pip-version-check 'virtualenv>=20.21,<20.22' \
                >"$tools/pip-install.log" 2>&1; then
            cat "$tools/pip-install.log" >&2
            echo "make-venv: installing virtualenv failed (log above)" >&2
            exit 1
        fi
    fi
    "$tools/bin/virtualenv" --quiet --python "$python2" "$venv"
fi

log=$venv/pip-install.log
if ! PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONWARNINGS=ignore \
        "$venv/bin/pip" install --no-python-version-warning -r "$requirements" >"$log" 2>&1; then
    cat "$log" >&2
    echo "make-venv: installing $requirements failed (log above, kept in $log)" >&2
    exit 1
fi
cp "$requirements" "$stamp"
