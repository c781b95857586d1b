"""Who may reach the report's Dask cluster, and what the command does with a
scheduler that is not one: the command's own LocalCluster talks TLS with
credentials made for the run, an existing cluster's credentials come from
Dask's configuration, and a listener that never answers or answers
something else ends the run within the connect time-out."""
from __future__ import print_function

import os
import socket
import subprocess
import sys
import threading
import time

import pytest

from partitioned import record, without_naming, write_partitions
from py23 import PY3
from test_report_command import command_env, run_command

pytestmark = pytest.mark.skipif(not PY3, reason="Dask has no release for Python 2.7")

# The connect time-out the tests give the command (Dask's setting), and
# how long a run may take at most before it counts as hung: far less than
# a hang, far more than a start of the interpreter on a busy machine.
TIMEOUT = 2
HUNG = 60


@pytest.fixture(scope="module")
def client():
    """A client of the command's own kind of cluster: a LocalCluster of one
    worker process."""
    from forumreport import cluster
    with cluster.connect(workers=1) as connected:
        yield connected


def addresses(client):
    """The addresses that the cluster listens at: its scheduler's, its
    workers' and their nannies'."""
    workers = client.scheduler_info()["workers"]
    return ([client.scheduler.address] + list(workers)
            + [info["nanny"] for info in workers.values()])


def test_the_own_cluster_listens_only_for_tls(client):
    found = addresses(client)
    assert len(found) == 3
    assert all(address.startswith("tls://127.0.0.1:") for address in found), found


def stranger_contexts():
    """What another user of the machine can connect with: nothing, or TLS
    without the cluster's credentials (not checking the cluster's either)."""
    import ssl
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return [("tcp", None), ("tls", context)]


def test_no_one_without_the_credentials_gets_in(client):
    import asyncio
    from distributed.comm import connect
    for address in addresses(client):
        for scheme, context in stranger_contexts():
            where = scheme + "://" + address.split("://", 1)[1]
            arguments = {} if context is None else {"ssl_context": context}
            loop = asyncio.new_event_loop()
            try:
                with pytest.raises(Exception) as raised:
                    # a comm comes only through the handshake: the listener
                    # would then take this stranger's messages
                    loop.run_until_complete(asyncio.wait_for(
                        connect(where, timeout=TIMEOUT, **arguments), 2 * TIMEOUT)).abort()
            finally:
                loop.close()
            assert isinstance(raised.value, (OSError, asyncio.TimeoutError)), where


def credentials(client, folder):
    """The environment that gives the cluster's credentials to a command
    through Dask's configuration, as the README shows, the credentials
    written as files into `folder`."""
    security = client.security
    files = {}
    for name, pem in [("ca", security.tls_ca_file), ("cert", security.tls_client_cert),
                      ("key", security.tls_client_key)]:
        path = os.path.join(folder, name + ".pem")
        with open(path, "w") as stream:
            stream.write(pem)
        os.chmod(path, 0o600)
        files[name] = path
    return {"DASK_DISTRIBUTED__COMM__TLS__CA_FILE": files["ca"],
            "DASK_DISTRIBUTED__COMM__TLS__CLIENT__CERT": files["cert"],
            "DASK_DISTRIBUTED__COMM__TLS__CLIENT__KEY": files["key"]}


def run(args, env=None):
    """The command with the test's connect time-out: (exit status, stdout
    bytes, stderr text, seconds)."""
    extra = {"DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "%ds" % TIMEOUT}
    extra.update(env or {})
    started = time.time()
    process = subprocess.Popen([sys.executable, "-m", "forumreport"] + list(args),
                               env=command_env(extra), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        out, err = process.communicate(timeout=HUNG)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        pytest.fail("the command hung")
    return process.returncode, out, err.decode("utf-8"), time.time() - started


@pytest.fixture(scope="module")
def forum(tmpdir_factory):
    folder = tmpdir_factory.mktemp("forum")
    paths = write_partitions(str(folder), [
        record("Pump", "It leaks at the valve. Then more of it.", "ann", [("bob", "Tighten it.")]),
        record("Valve", "Smith said no. It leaks at the valve.", "bob", [("ann", "Yes.")])], 1)
    return str(folder), paths


def test_the_credentials_from_dasks_configuration(client, forum, tmpdir):
    folder, paths = forum
    expected = run_command(paths + ["-f", "json", "--jobs", "1"])
    status, out, err, _ = run([folder, "-f", "json", "--scheduler", client.scheduler.address],
                              env=credentials(client, str(tmpdir)))
    assert (status, err) == (0, "")
    assert expected[0] == 0 and without_naming(out) == without_naming(expected[1])


def test_without_the_credentials(client, forum):
    address = client.scheduler.address
    status, out, err, _ = run([forum[0], "--scheduler", address])
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: the scheduler at %s takes TLS connections: give the "
                   "cluster's credentials in Dask's configuration (distributed.comm.tls."
                   "ca-file, .client.cert, .client.key; the README shows how)\n" % address)
    plain = "tcp://" + address.split("://", 1)[1]
    status, out, err, _ = run([forum[0], "--scheduler", plain])
    assert (status, out) == (2, b"")
    assert err.startswith("forumstat-report: the scheduler at %s closed the connection: "
                          % plain)
    assert err.endswith("; a scheduler that takes TLS connections is given as tls://... and "
                        "the cluster's credentials in Dask's configuration (see the README)\n")


class Listener(object):
    """A loopback listener that takes connections and answers each with
    `answer` (bytes; None: never a word), until closed."""

    def __init__(self, answer):
        self.answer = answer
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.socket.settimeout(0.2)
        self.address = "tcp://127.0.0.1:%d" % self.socket.getsockname()[1]
        self.taken = []
        self.closed = threading.Event()
        self.thread = threading.Thread(target=self._serve)
        self.thread.daemon = True
        self.thread.start()

    def _serve(self):
        deadline = time.time() + HUNG
        while not self.closed.is_set() and time.time() < deadline:
            try:
                connection, _ = self.socket.accept()
            except socket.timeout:
                continue
            self.taken.append(connection)
            if self.answer is not None:
                connection.sendall(self.answer)

    def close(self):
        self.closed.set()
        self.thread.join()
        for connection in self.taken:
            connection.close()
        self.socket.close()


@pytest.mark.parametrize("answer, said", [
    (None, "no Dask scheduler answered at {address} within %d s (Dask's "
           "distributed.comm.timeouts.connect)" % TIMEOUT),
    # an eight-byte count of frames far beyond what memory holds
    (b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n",
     "what answers at {address} is no Dask scheduler: its answer could not be read ("),
    # a length past any that memory could hold
    (b"\xff" * 8, "what answers at {address} is no Dask scheduler: its answer could not be "
                  "read (OverflowError: "),
    # a length, then less than it says
    (b"\x01" + b"\x00" * 7 + b"\xff" * 16,
     "what answers at {address} is no Dask scheduler: its answer could not be read ("),
    # frames, one of them no message that the decoder reads
    (b"\x10" + b"\x00" * 7 + b"\x01" + b"\x00" * 7 + b"\x08" + b"\x00" * 7 + b"\x00" * 7
     + b"\xc1", "what answers at {address} is no Dask scheduler: its answer could not be "
                 "read (ExtraData: "),
])
def test_a_listener_that_is_no_scheduler(forum, answer, said):
    listener = Listener(answer)
    try:
        status, out, err, seconds = run([forum[0], "--scheduler", listener.address])
    finally:
        listener.close()
    assert (status, out) == (2, b"")
    assert err.startswith("forumstat-report: " + said.format(address=listener.address)), err
    assert "Traceback" not in err
    # the listener took the connection: the time-out was the handshake's
    assert listener.taken


def test_without_cryptography_the_own_cluster_says_how_to_install_it(tmpdir):
    # As for Dask itself (test_report_cluster.py): a `cryptography` that
    # cannot be imported stands before the real one.
    from test_report_command import SAMPLE
    tmpdir.join("cryptography.py").write("raise ImportError('No module named cryptography')\n")
    path = os.pathsep.join([str(tmpdir), command_env()["PYTHONPATH"]])
    status, out, err = run_command([SAMPLE, "--dask-workers", "2"], env={"PYTHONPATH": path},
                                   cwd=str(tmpdir))
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: --dask-workers needs cryptography for the TLS "
                   "credentials of its cluster: pip install cryptography==50.0.2 (or, from "
                   "the source tree, pip install '.[dask]')\n")


@pytest.mark.parametrize("address, said", [
    ("nonsense", "nonsense is no address of a scheduler (tcp://HOST:PORT or tls://HOST:PORT): "),
    ("udp://127.0.0.1:1", "udp://127.0.0.1:1 is no address of a scheduler (tcp://HOST:PORT or "
                          "tls://HOST:PORT): "),
])
def test_what_is_no_address(forum, address, said):
    status, out, err, _ = run([forum[0], "--scheduler", address])
    assert (status, out) == (2, b"")
    assert err.startswith("forumstat-report: " + said)


def test_a_plain_address_where_the_configuration_requires_encryption(forum):
    status, out, err, _ = run([forum[0], "--scheduler", "tcp://127.0.0.1:1"],
                              env={"DASK_DISTRIBUTED__COMM__REQUIRE_ENCRYPTION": "True"})
    assert (status, out) == (2, b"")
    assert err == ("forumstat-report: Dask's configuration requires encryption "
                   "(distributed.comm.require-encryption): give the scheduler's address as "
                   "tls://..., not tcp://127.0.0.1:1\n")
