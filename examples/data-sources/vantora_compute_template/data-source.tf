data "vantora_compute_template" "ubuntu" {
  zone = "lumen-1"
  name = "Vantora Ubuntu 22.04 LTS"
}

# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_ssh_keypair" "admin" {
  name = "admin"
}

resource "vantora_compute" "web" {
  zone         = "lumen-1"
  template     = data.vantora_compute_template.ubuntu.id
  disk_size    = 10
  display_name = "web-1"
  key_pair     = vantora_ssh_keypair.admin.name
}

output "login_user" {
  value = data.vantora_compute_template.ubuntu.username
}
