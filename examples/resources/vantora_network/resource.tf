resource "vantora_network" "backend" {
  zone             = "lumen-1"
  network_offering = "PrivNet"
  name             = "backend"
  display_text     = "backend services"

  start_ip = "10.0.0.10"
  end_ip   = "10.0.0.250"
  netmask  = "255.255.255.0"

  tags = {
    tier = "backend"
  }
}
