# A web server: an instance with a generated key pair, a security group given by name, an
# anti-affinity group, cloud-init user data and tags, its template looked up by the data source.
#
# Credentials and endpoints come from the environment: VANTORA_KEY, VANTORA_SECRET and
# VANTORA_ENDPOINT (or a cloudstack.ini credentials file). Against the local cloud:
#
#   vantora-sim &                       # prints the endpoint, key and secret
#   export VANTORA_ENDPOINT=http://127.0.0.1:8765/compute VANTORA_KEY=... VANTORA_SECRET=...
#   terraform apply      # the README's dev_overrides block runs this build: no init

terraform {
  required_providers {
    vantora = {
      source  = "vantora/vantora"
      version = "~> 0.1"
    }
  }
}

provider "vantora" {}

variable "zone" {
  default = "lumen-1"
}

data "vantora_compute_template" "ubuntu" {
  zone = var.zone
  name = "Vantora Ubuntu 22.04 LTS"
}

resource "vantora_ssh_keypair" "admin" {
  name = "example-admin"
}

resource "vantora_security_group" "web" {
  name        = "example-web"
  description = "web servers"
}

resource "vantora_security_group_rule" "http" {
  security_group_id = vantora_security_group.web.id
  type              = "INGRESS"
  protocol          = "TCP"
  cidr              = "0.0.0.0/0"
  start_port        = 80
  end_port          = 80
}

resource "vantora_affinity" "web" {
  name        = "example-web"
  description = "web servers, kept on different hosts"
}

resource "vantora_compute" "web" {
  zone         = var.zone
  template     = data.vantora_compute_template.ubuntu.name
  size         = "Compact"
  disk_size    = 20
  display_name = "example-web-1"
  key_pair     = vantora_ssh_keypair.admin.name

  security_groups = [vantora_security_group.web.name]
  affinity_groups = [vantora_affinity.web.name]

  user_data = <<-CLOUDINIT
    #cloud-config
    package_update: true
    packages:
      - nginx
  CLOUDINIT

  tags = {
    role = "web"
    env  = "example"
  }
}

output "ssh" {
  value = "ssh ${data.vantora_compute_template.ubuntu.username}@${vantora_compute.web.ip_address}"
}
