#!/usr/bin/env python3
"""scripts/check-layers on small trees of its own: it passes a tree that keeps
the layers and names the file and line of each include that breaks them."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check-layers")


def run_check(files):
    """Writes `files` ({path: text}) into a fresh tree and checks it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


# A tree that keeps the layers: each case below adds one file to it.
GOOD = {
    "core/include/korvo/core/Ipv4.h": "#pragma once\n#include <cstdint>\n",
    "core/src/AtomicFile.h": "#pragma once\n",
    "core/src/Ipv4.cpp": '#include <korvo/core/Ipv4.h>\n#include "AtomicFile.h"\n#include <string>\n',
    "provision/src/Engine.cpp": "#include <korvo/core/Ipv4.h>\n#include <korvo/web/Url.h>\n#include <korvo/sdk/Sdk.h>\n",
    "web/tests/ClientTest.cpp": "#include <korvo/web/testing/NginxServer.h>\n#include <gtest/gtest.h>\n",
    "sdk/src/Sdk.cpp": "#include <TQDevLink.h>\n",
    "app/src/KorvoApp.cpp": "#include <korvo/station/Vocabulary.h>\n",  # the back end through the station
    "tools/korvo-cli/Cli.cpp": "#include <korvo/station/Station.h>\n#include <korvo/core/Ipv4.h>\n",
    "basiclib/src/mivex/threadbase/Thread.h": '#include "../MivexExport.h"\n',
    "basiclib/src/mivex/MivexExport.h": "#pragma once\n",
    "tools/devsim/net/src/TcpServer.cpp": "#include <mivex/threadbase/Thread.h>\n",
}


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        code, out = run_check(GOOD)
        self.assertEqual(out, "")
        self.assertEqual(code, 0)

    def test_each_broken_include_is_named_with_its_reason(self):
        cases = [
            # (file, its text, what the report must say)
            ("core/src/Rule.cpp", "#include <string>\n#include <korvo/provision/DeviceStatus.h>\n",
             "core/src/Rule.cpp:2: <korvo/provision/DeviceStatus.h> belongs to provision, a layer above core"),
            ("sdk/src/Login.cpp", "#include <korvo/web/HttpRequest.h>\n",
             "sdk/src/Login.cpp:1: <korvo/web/HttpRequest.h> belongs to web, which sdk does not depend on"),
            ("web/src/Url.cpp", '#include "../../core/src/AtomicFile.h"\n',
             'web/src/Url.cpp:1: "../../core/src/AtomicFile.h" is no file of web'),
            ("web/src/Url.cpp", '#include "web/Url.h"\n', 'web/src/Url.cpp:1: "web/Url.h" is no file of web'),
            ("provision/src/Ledger.cpp", "#include <korvo/ledgr/Ledger.h>\n",
             "provision/src/Ledger.cpp:1: <korvo/ledgr/Ledger.h> is the header of no library"),
            # The window reaches the SDK through the engine only.
            ("app/src/KorvoDlg.cpp", "#include <TQDevLink.h>\n",
             "app/src/KorvoDlg.cpp:1: <TQDevLink.h> belongs to tqdevlink, which window does not depend on"),
            # The front ends reach the engine and the ledger through the station only.
            ("app/src/KorvoDlg.cpp", "#include <korvo/provision/ProvisionEngine.h>\n",
             "app/src/KorvoDlg.cpp:1: <korvo/provision/ProvisionEngine.h> belongs to provision, which window does "
             "not depend on"),
            ("tools/korvo-cli/Settle.cpp", "#include <korvo/ledger/SqliteLedger.h>\n",
             "tools/korvo-cli/Settle.cpp:1: <korvo/ledger/SqliteLedger.h> belongs to ledger, which cli does not "
             "depend on"),
            ("tools/korvo-ledger/List.cpp", "#include <korvo/ledger/PgLedger.h>\n",
             "belongs to ledger, which ledger_cli does not depend on"),
            # Test helpers are for the tests that declare them.
            ("core/tests/IniTest.cpp", "#include <korvo/web/testing/NginxServer.h>\n",
             "core/tests/IniTest.cpp:1: <korvo/web/testing/NginxServer.h> belongs to web_testing"),
            ("tools/devsim/net/src/Accept.cpp", "#include <korvo/devsim/fleet/Fleet.h>\n",
             "<korvo/devsim/fleet/Fleet.h> belongs to devsim, a layer above devsim_net"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                code, out = run_check({**GOOD, path: text})
                self.assertEqual(code, 1)
                self.assertIn(expected, out)
                self.assertEqual(len(out.splitlines()), 1, out)  # the rest of the tree stays clean


if __name__ == "__main__":
    unittest.main()
