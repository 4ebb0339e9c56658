# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_ssh_keypair" "ops" {
  name = "ops-key"
}

resource "vantora_compute" "shared" {
  zone         = "lumen-1"
  template     = "Vantora Ubuntu 22.04 LTS"
  disk_size    = 10
  display_name = "gateway-1"
  key_pair     = vantora_ssh_keypair.ops.name
}

data "vantora_compute" "gateway" {
  name = vantora_compute.shared.name
}

output "gateway_address" {
  value = data.vantora_compute.gateway.ip_address
}
