"""The kernel checked by jupyter_kernel_test (Debian's, and the pinned PyPI
one): every message it sends is validated against the messaging protocol's
schema. The kernel is connected, through a site profile with a default
database, to a gateway whose catalog lists a table, so completion offers the
catalog's names."""
import os
import pathlib
import shutil
import sqlite3
import subprocess
import tempfile

import jupyter_kernel_test as jkt

from conftest import KERNEL_BIN, SOURCE_DIR
from test_lifecycle import site_file, start_gateway

ENV_KEYS = ("HOME", "JUPYTER_PATH", "JUPYTER_RUNTIME_DIR", "JUPYTER_DATA_DIR", "KORVELIN_JUPYTER_ROOTPATH",
            "KV_CONFIG")


class KorvelinKernelTests(jkt.KernelTests):
    kernel_name = "korvelin"
    language_name = "Korvelin SQL"
    file_extension = ".kvrs"

    # %lsvar prints the variable set up in setUpClass on standard output.
    code_hello_world = "%lsvar greeting"
    code_generate_error = "%nosuchmagic"
    code_execute_result = [{"code": "%help", "mime": "text/markdown"}, {"code": "%help", "mime": "text/plain"}]
    completion_samples = [
        {"text": "SELECT * FROM "},
        {"text": "SELECT * FROM shop.", "matches": ["items"]},
        {"text": "SELECT * FROM shop.items WHERE na", "matches": ["name"]},
        # Completion reads a connect cell without running the magic: the
        # body is completed though the profile does not exist, and a cell
        # without a body gets its reply with nothing to complete.
        {"text": "%%connect nosuch\nSELECT "},
        {"text": "%%connect nosuch", "matches": []},
    ]
    code_inspect_sample = "SELECT * FRM t"
    # The cells of code_execute_result, as a console reads them back.
    supported_history_operations = ("tail", "range", "search")
    code_history_pattern = "%hel*"

    @classmethod
    def setUpClass(cls):
        cls._saved = {k: os.environ.get(k) for k in ENV_KEYS}
        cls._tmp = tempfile.mkdtemp(prefix="kvjkt-")
        dirs = {k: os.path.join(cls._tmp, k.lower()) for k in ("HOME", "JUPYTER_PATH", "JUPYTER_RUNTIME_DIR",
                                                               "KORVELIN_JUPYTER_ROOTPATH")}
        for d in dirs.values():
            os.makedirs(d)
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "install-kernelspec"),
                        os.path.join(dirs["JUPYTER_PATH"], "kernels", "korvelin")],
                       check=True, stdout=subprocess.DEVNULL, env=dict(os.environ, KORVELIN_KERNEL_BIN=KERNEL_BIN))
        os.environ.pop("JUPYTER_DATA_DIR", None)
        os.environ.update(dirs)
        tmp = pathlib.Path(cls._tmp)
        db = sqlite3.connect(str(tmp / "shop.db"))
        db.execute("CREATE TABLE items (id INTEGER, name TEXT)")
        db.commit()
        db.close()
        cls._gateway, cls._gateway_log, port = start_gateway(tmp, catalog=True)
        os.environ["KV_CONFIG"] = str(site_file(tmp, port))
        super().setUpClass()
        for cell in ('%var greeting="hello, world"', "%connect shop, navflag=1, password=pw"):
            reply = cls.kc.execute_interactive(cell, timeout=60, output_hook=lambda m: None)
            assert reply["content"]["status"] == "ok", reply

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls._gateway.terminate()
            cls._gateway.wait(timeout=60)
            cls._gateway_log.close()
            for k, v in cls._saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
            shutil.rmtree(cls._tmp, ignore_errors=True)

    def test_requests_without_a_service_are_answered(self):
        self.flush_channels()
        for send, reply_type, check in (
                (lambda: self.kc.is_complete("SELECT 1"), "is_complete_reply", {"status": "unknown"}),
                (lambda: self.kc.comm_info(), "comm_info_reply", {"status": "ok", "comms": {}})):
            msg_id = send()
            reply = self.get_non_kernel_info_reply(timeout=jkt.TIMEOUT)
            jkt.validate_message(reply, reply_type, msg_id)
            self.assertEqual(reply["content"], check)
