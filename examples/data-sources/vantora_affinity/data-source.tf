# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_affinity" "shared" {
  name        = "web-spread"
  description = "web front ends, one per host"
}

data "vantora_affinity" "web" {
  name = vantora_affinity.shared.name
}

output "web_group_type" {
  value = data.vantora_affinity.web.type
}
