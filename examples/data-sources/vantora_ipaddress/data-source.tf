# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_ipaddress" "shared" {
  zone = "lumen-1"
  tags = {
    role = "front"
  }
}

data "vantora_ipaddress" "front" {
  ip_address = vantora_ipaddress.shared.ip_address
}

output "front_zone" {
  value = data.vantora_ipaddress.front.zone
}
