#!/usr/bin/env python3
"""A library above an SDK library finds the public headers of what it links, and no other.

The build writes, for every SDK library, further interface and the facade, the folder of its
sources and the include path it hands its users (the facade: the one it compiles with) into
the file TBX_INTERFACES. Each case runs the preprocessor of TBX_CXX on a source of one
#include with that include path.
"""

import os
import subprocess
import tempfile
import unittest

INTERFACES = os.environ.get("TBX_INTERFACES", "")
CXX = os.environ.get("TBX_CXX", "c++")


def read_interfaces():
    """{name: (source folder, [include folders])}."""
    out = {}
    with open(INTERFACES, encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if len(cells) == 3:
                out[cells[0]] = (cells[1], [d for d in cells[2].split(";") if d])
    return out


def public_of(include_dirs):
    """The headers the forwarding folders of an include path offer."""
    names = set()
    for d in include_dirs:
        if os.path.basename(os.path.dirname(d)) == "tbx_public" and os.path.isdir(d):
            names |= set(os.listdir(d))
    return names


def include(header, include_dirs):
    """(found, compiler output) for a source that includes the header."""
    with tempfile.TemporaryDirectory(prefix="public_headers_") as tmp:
        src = os.path.join(tmp, "probe.cpp")
        with open(src, "w", encoding="utf-8") as f:
            f.write(f'#include "{header}"\n')
        cmd = [CXX, "-std=c++20", "-E", "-o", os.devnull, src] + [f"-I{d}" for d in include_dirs]
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    return p.returncode == 0, p.stderr


class PublicHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.interfaces = read_interfaces()

    def assertIncludes(self, user, header, found):
        dirs = self.interfaces[user][1]
        ok, out = include(header, dirs)
        if found:
            self.assertTrue(ok, f"{user} cannot include {header}:\n{out}")
        else:
            self.assertFalse(ok, f"{user} includes the internal header {header}")
            self.assertIn(f"{header}: No such file or directory", out)

    def test_what_the_facade_may_include(self):
        cases = [
            # The client core's device list, its push handling and its local store.
            ("TBX_MPI_MON_PrDevList.h", False),
            ("TBX_MPI_MON_PrPushMsg.h", False),
            ("TBX_MPI_MON_MnLocalDevSave.h", False),
            ("TBX_MPI_MON_PrClient.h", False),
            # The camera's factory internals and the SRSP wire its device manager uses.
            ("TBX_MPI_MON_PrCamera.h", False),
            ("TBX_PVM_DP_SRSP_ProDefine.h", False),
            # What the facade takes instead: the push messages and the file orders.
            ("TBX_MPI_MON_PushRequ.h", True),
            ("TBX_MPI_MON_FileOrder.h", True),
            ("TBX_MPI_MON_Camera.h", True),
            ("TBX_MPI_MON_VendorConnParam.h", True),
        ]
        if "tbx_facade" not in self.interfaces:
            self.skipTest("the facade is not built")
        for header, found in cases:
            with self.subTest(header=header):
                self.assertIncludes("tbx_facade", header, found)

    def test_the_further_interfaces_offer_only_their_headers(self):
        cases = [
            ("tbx_client_core", "TBX_MPI_MON_PrDevList.h", True),
            ("tbx_client_core", "TBX_MPI_MON_PrLogin.h", False),
            ("tbx_srsp_wire", "TBX_PVM_DP_SRSP_ProDefine.h", True),
            ("tbx_srsp_wire", "TBX_PVM_DP_SRSP_Protocol.h", False),
            ("tbx_srsp_wire", "TBX_PVM_DP_SRSP_Answers.h", False),
        ]
        for user, header, found in cases:
            with self.subTest(user=user, header=header):
                self.assertIncludes(user, header, found)

    def test_a_library_offers_its_public_headers_and_hides_the_rest(self):
        # Every header of every SDK folder, through the include path of the folder's own
        # library: found when some public folder on that path offers it, not found otherwise.
        hidden = 0
        for name, (folder, dirs) in sorted(self.interfaces.items()):
            if not os.path.isdir(folder) or name == "tbx_facade":
                continue
            offered = public_of(dirs)
            for header in sorted(h for h in os.listdir(folder) if h.endswith(".h")):
                with self.subTest(library=name, header=header):
                    self.assertIncludes(name, header, header in offered)
                    hidden += header not in offered
        # The split is real: some headers are internal (the sweep above is not vacuous).
        self.assertGreater(hidden, 0)


if __name__ == "__main__":
    unittest.main()
