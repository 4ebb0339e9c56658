resource "vantora_affinity" "web" {
  name        = "web"
  description = "web servers, kept on different hosts"
}
