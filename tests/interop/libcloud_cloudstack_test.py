#!/usr/bin/env python3
"""A general-purpose client of this API family, Debian's python3-libcloud with its CloudStack
driver, unmodified, against a local cloud started here. The driver names its parameters in its
own letter case ("apiKey") and signs them as it sends them.

usage: libcloud_cloudstack_test.py PATH/TO/vantora-sim
"""
import os
import re
import secrets
import subprocess
import sys
import tempfile
import unittest

from libcloud.common.types import ProviderError
from libcloud.compute.providers import get_driver
from libcloud.compute.types import NodeState, Provider

SIM = None


class LibcloudCloudStackDriver(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        key, secret = "VTK" + secrets.token_hex(8), secrets.token_urlsafe(24)
        env = dict(os.environ, VANTORA_SIM_KEY=key, VANTORA_SIM_SECRET=secret)
        cls.log = tempfile.TemporaryFile(mode="w+")
        cls.sim = subprocess.Popen([SIM, "--listen", "127.0.0.1:0"], env=env,
                                   stdout=subprocess.PIPE, stderr=cls.log, text=True)
        first = cls.sim.stdout.readline()
        m = re.search(r"listening on http://127\.0\.0\.1:(\d+)", first)
        if not m:
            cls.sim.kill()
            raise RuntimeError("the local cloud did not start: %r" % first)
        cls.driver = get_driver(Provider.CLOUDSTACK)(
            key=key, secret=secret, host="127.0.0.1", port=int(m.group(1)), path="/compute",
            secure=False)

    @classmethod
    def tearDownClass(cls):
        cls.sim.terminate()
        cls.sim.wait(timeout=30)
        cls.sim.stdout.close()
        cls.log.close()

    def request_log(self):
        self.log.seek(0)
        return [l for l in self.log.read().splitlines() if " /compute " in l]

    def test_catalogue(self):
        d = self.driver
        self.assertEqual([l.name for l in d.list_locations()],
                         ["lumen-1", "lumen-2", "corvane-1", "tessaly-1"])
        sizes = {s.name: s for s in d.list_sizes()}
        self.assertIn("Mini", sizes)
        self.assertEqual(sizes["Mini"].ram, 512)
        names = {i.name for i in d.list_images()}
        self.assertLessEqual({"Vantora Ubuntu 22.04 LTS", "Vantora Debian 11"}, names)

    def test_key_pairs(self):
        d = self.driver
        made = d.create_key_pair("interop-made")
        self.assertTrue(made.private_key.startswith("-----BEGIN"), made.private_key[:40])
        self.assertRegex(made.fingerprint, r"^([0-9a-f]{2}:){15}[0-9a-f]{2}$")
        listed = {k.name: k.fingerprint for k in d.list_key_pairs()}
        self.assertEqual(listed.get("interop-made"), made.fingerprint)
        self.assertTrue(d.delete_key_pair(made))
        self.assertNotIn("interop-made", [k.name for k in d.list_key_pairs()])

    def test_instance_lifecycle(self):
        d = self.driver
        location = [l for l in d.list_locations() if l.name == "lumen-2"][0]
        size = [s for s in d.list_sizes() if s.name == "Petite"][0]
        image = [i for i in d.list_images(location=location)][0]
        d.create_key_pair("interop-node-key")
        node = d.create_node(name="interop-1", size=size, image=image, location=location,
                             ex_keyname="interop-node-key", ex_start_vm=True)
        self.assertEqual(node.state, NodeState.RUNNING)
        self.assertEqual(node.name, "interop-1")
        self.assertIn(node.id, [n.id for n in d.list_nodes()])
        self.assertTrue(d.reboot_node(node))
        self.assertTrue(d.destroy_node(node))
        self.assertNotIn(node.id, [n.id for n in d.list_nodes()])
        self.assertIn("default", [g["name"] for g in d.ex_list_security_groups()])

    def test_affinity_groups(self):
        d = self.driver
        types = d.ex_list_affinity_group_types()
        anti = [t for t in types if t.type == "host anti-affinity"]
        self.assertTrue(anti, types)
        group = d.ex_create_affinity_group("interop-spread", anti[0])
        self.assertIn(group.id, [g.id for g in d.ex_list_affinity_groups()])
        self.assertTrue(d.ex_delete_affinity_group(group))
        self.assertNotIn(group.id, [g.id for g in d.ex_list_affinity_groups()])

    def test_unknown_command_is_reported_as_such(self):
        with self.assertRaises(ProviderError) as err:
            self.driver._sync_request(command="listLoadBalancerRules", method="GET")
        self.assertEqual(err.exception.http_code, 432)
        self.assertIn("does not exist", str(err.exception))

    def test_zz_every_request_was_accepted(self):
        # Runs last (tests run in name order): the log holds every request of the others.
        log = self.request_log()
        self.assertGreater(len(log), 20)
        refused = [l for l in log if not l.endswith("-> 200") and "listLoadBalancerRules" not in l]
        self.assertEqual(refused, [])
        self.assertFalse([l for l in log if "apiKey" in l or "signature" in l.lower()],
                         "credentials and signatures stay out of the log")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
