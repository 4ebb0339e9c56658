resource "vantora_ssh_keypair" "admin" {
  name = "admin"
}

resource "vantora_network" "backend" {
  zone             = "lumen-1"
  network_offering = "PrivNet"
  name             = "backend"
  start_ip         = "10.0.0.10"
  end_ip           = "10.0.0.250"
  netmask          = "255.255.255.0"
}

resource "vantora_compute" "web" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  size         = "Mini"
  disk_size    = 10
  display_name = "web-1"
  key_pair     = vantora_ssh_keypair.admin.name
}

resource "vantora_nic" "web_backend" {
  compute_id = vantora_compute.web.id
  network_id = vantora_network.backend.id
  ip_address = "10.0.0.20"
}
