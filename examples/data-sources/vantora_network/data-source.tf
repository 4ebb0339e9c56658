# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_network" "shared" {
  zone             = "lumen-1"
  network_offering = "PrivNet"
  name             = "shared-backend"
  start_ip         = "10.2.0.10"
  end_ip           = "10.2.0.250"
  netmask          = "255.255.255.0"
}

data "vantora_network" "backend" {
  zone = "lumen-1"
  name = vantora_network.shared.name
}

output "backend_range" {
  value = "${data.vantora_network.backend.start_ip}-${data.vantora_network.backend.end_ip}"
}
