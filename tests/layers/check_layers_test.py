#!/usr/bin/env python3
"""scripts/check-layers passes on this tree and fails on copies of it with a bad link."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TBX_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCRIPT = os.path.join(SOURCE, "scripts", "check-layers")


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout + p.stderr


class CheckLayers(unittest.TestCase):
    def setUp(self):
        # A copy of what the check reads: the layer table and every CMakeLists.txt.
        self.tmp = tempfile.mkdtemp(prefix="check_layers_")
        for dirpath, dirnames, filenames in os.walk(SOURCE):
            dirnames[:] = [d for d in dirnames if d not in (".git", "build")]
            rel = os.path.relpath(dirpath, SOURCE)
            for name in filenames:
                if name == "CMakeLists.txt" or (rel == "docs" and name == "architecture.md"):
                    os.makedirs(os.path.join(self.tmp, rel), exist_ok=True)
                    shutil.copy(os.path.join(dirpath, name), os.path.join(self.tmp, rel, name))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def append(self, rel, text):
        os.makedirs(os.path.join(self.tmp, rel), exist_ok=True)
        with open(os.path.join(self.tmp, rel, "CMakeLists.txt"), "a", encoding="utf-8") as f:
            f.write("\n" + text + "\n")

    def replace(self, rel, old, new):
        path = os.path.join(self.tmp, rel, "CMakeLists.txt")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))

    def assertFails(self, *expected):
        rc, out = run(self.tmp)
        self.assertEqual(rc, 1, out)
        for e in expected:
            self.assertIn(e, out)

    def test_the_tree_and_its_copy_keep_the_order(self):
        for root in (SOURCE, self.tmp):
            rc, out = run(root)
            self.assertEqual(rc, 0, out)

    def test_upward_links_fail(self):
        cases = [
            # A low layer linking the bus, in the library's own list.
            ("sdk/rudp", "tbx_sdk_library(tbx_rudp DEPS tbx_runtime)",
             "tbx_sdk_library(tbx_rudp DEPS tbx_runtime tbx_nxtp)",
             "upward link: tbx_rudp (sdk/rudp, layer 2) links tbx_nxtp (sdk/nxtp, layer 4)"),
            # What the old camera folder did: the shared words linking the LAN search above them.
            ("sdk/devcommon", "tbx_sdk_library(tbx_devcommon DEPS tbx_runtime)",
             "tbx_sdk_library(tbx_devcommon DEPS tbx_lansearch tbx_runtime)",
             "upward link: tbx_devcommon (sdk/devcommon, layer 2) links tbx_lansearch"),
        ]
        for folder, old, new, message in cases:
            with self.subTest(folder=folder):
                self.tearDown()
                self.setUp()
                self.replace(folder, old, new)
                self.assertFails(message)
        # The same through target_link_libraries, with a keyword and a comment in the way.
        self.tearDown()
        self.setUp()
        self.append("sdk/runtime", "target_link_libraries(tbx_runtime PRIVATE # late\n  tbx_client)")
        self.assertFails("upward link: tbx_runtime (sdk/runtime, layer 1) links tbx_client")

    def test_a_link_within_a_layer_fails(self):
        self.replace("sdk/rudp", "DEPS tbx_runtime", "DEPS tbx_runtime tbx_platformsrv")
        self.assertFails("link within layer 2: tbx_rudp (sdk/rudp) links tbx_platformsrv (sdk/platformsrv)")

    def test_a_circle_fails(self):
        # Inside one folder links are free, but not in a circle: the contract linking a module
        # that links the contract.
        self.replace("sdk/protocols", "tbx_sdk_library(tbx_protocols DEPS tbx_devcommon tbx_runtime)",
                     "tbx_sdk_library(tbx_protocols DEPS tbx_devcommon tbx_runtime tbx_srsp)")
        self.assertFails("circular link: ", "tbx_protocols -> tbx_srsp", "tbx_srsp -> ")

    def test_unlisted_folders_unreadable_lists_and_test_targets_fail(self):
        cases = [
            ("sdk/extra", "tbx_sdk_library(tbx_extra DEPS tbx_runtime)",
             "sdk/extra: defines tbx_extra but docs/architecture.md gives the folder no layer"),
            ("sdk/nxtp", "set(MORE tbx_client)\ntarget_link_libraries(tbx_nxtp PUBLIC ${MORE})",
             "the link list of tbx_nxtp names ${MORE}"),
            ("sdk/rudp", "target_link_libraries(tbx_rudp PRIVATE tbx_testcommon)",
             "tbx_rudp links tbx_testcommon, which is defined outside every layer"),
            # A library that moved away: a name no folder defines any more.
            ("sdk/client", "target_link_libraries(tbx_client PUBLIC tbx_search)",
             "tbx_client links tbx_search, which no CMakeLists.txt defines"),
        ]
        for folder, text, message in cases:
            with self.subTest(folder=folder):
                self.tearDown()
                self.setUp()
                self.append(folder, text)
                self.assertFails(message)

    def test_internal_headers_and_further_interfaces_keep_the_order(self):
        cases = [
            # A library taking the SDK's internal headers, which only tests may.
            ("sdk/camera", "target_link_libraries(tbx_camera PRIVATE tbx_sdk_internal)",
             "tbx_camera links tbx_sdk_internal, the internal headers of every SDK library"),
            ("facade", "target_link_libraries(tbx_facade PRIVATE tbx_sdk_internal)",
             "tbx_facade links tbx_sdk_internal"),
            # A further interface's links are checked like a library's, up to its header list.
            ("sdk/protocols/srsp", "tbx_sdk_interface(tbx_srsp_more DEPS tbx_runtime tbx_nxtp\n"
             "  HEADERS TBX_NXTP_McServer.h)",
             "upward link: tbx_srsp_more (sdk/protocols, layer 3) links tbx_nxtp (sdk/nxtp, layer 4)"),
        ]
        for folder, text, message in cases:
            with self.subTest(folder=folder):
                self.tearDown()
                self.setUp()
                self.append(folder, text)
                self.assertFails(message)
        # A header named after the list is no link.
        self.tearDown()
        self.setUp()
        self.append("sdk/protocols/srsp", "tbx_sdk_interface(tbx_srsp_more DEPS tbx_runtime\n"
                    "  HEADERS tbx_client)")
        rc, out = run(self.tmp)
        self.assertEqual(rc, 0, out)

    def test_a_missing_table_fails(self):
        with open(os.path.join(self.tmp, "docs", "architecture.md"), "w", encoding="utf-8") as f:
            f.write("# Architecture\n\nNo table.\n")
        self.assertFails("no layer table")


if __name__ == "__main__":
    unittest.main()
