data "vantora_compute_template" "ubuntu" {
  zone = "lumen-1"
  name = "Vantora Ubuntu 22.04 LTS"
}

resource "vantora_ssh_keypair" "admin" {
  name = "admin"
}

resource "vantora_security_group" "web" {
  name = "web"
}

resource "vantora_affinity" "web" {
  name = "web"
}

resource "vantora_compute" "web" {
  zone         = "lumen-1"
  template     = data.vantora_compute_template.ubuntu.name
  size         = "Compact"
  disk_size    = 20
  display_name = "web-1"
  key_pair     = vantora_ssh_keypair.admin.name

  security_groups = [vantora_security_group.web.name]
  affinity_groups = [vantora_affinity.web.name]

  user_data = <<-CLOUDINIT
    #cloud-config
    packages:
      - nginx
  CLOUDINIT

  tags = {
    role = "web"
  }
}
