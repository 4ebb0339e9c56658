resource "vantora_ssh_keypair" "admin" {
  name = "admin"
}

resource "vantora_compute" "web" {
  zone         = "lumen-1"
  template     = "Vantora Debian 11"
  size         = "Mini"
  disk_size    = 10
  display_name = "web-1"
  key_pair     = vantora_ssh_keypair.admin.name
}

resource "vantora_ipaddress" "web" {
  zone = "lumen-1"
}

resource "vantora_secondary_ipaddress" "web" {
  compute_id = vantora_compute.web.id
  ip_address = vantora_ipaddress.web.ip_address
}
