resource "vantora_security_group" "web" {
  name        = "web"
  description = "web servers"
}
