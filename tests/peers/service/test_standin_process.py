"""The stand-in run as scripts and tests run it: a whole process."""

import json
import os
import socket
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class StandInProcess(unittest.TestCase):
    def run_with_stdin(self, stdin):
        """Starts the stand-in with the given standard input, waits for its
        ready line, ends it through the control port and gives its standard
        error."""
        process = subprocess.Popen([sys.executable, "-B", os.path.join(HERE, "service_peer.py")],
                                   stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            ready = json.loads(process.stdout.readline())
            self.assertEqual(ready["ev"], "ready")
            with socket.create_connection(("127.0.0.1", ready["control_port"]), timeout=20) as control:
                control.sendall(b'{"cmd":"quit"}\n')
                control.recv(4096)
            _, errors = process.communicate(timeout=20)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        return process.returncode, errors.decode("utf-8", "replace")

    def test_null_standard_input_is_no_control_source(self):
        # scripts/run.sh starts it with /dev/null, which the event loop
        # cannot watch: that input is not read, and nothing is printed.
        with open(os.devnull, "rb") as null:
            code, errors = self.run_with_stdin(null)
        self.assertEqual(errors, "")
        self.assertEqual(code, 0)

    def test_regular_file_as_standard_input_is_no_control_source(self):
        with open(os.path.join(HERE, "wire.py"), "rb") as source:
            code, errors = self.run_with_stdin(source)
        self.assertEqual(errors, "")
        self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
