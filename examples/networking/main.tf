# An instance reachable through an elastic IP address with an HTTP health check, attached as a
# secondary address of its default interface, and joined to a managed private network through
# an extra interface at a fixed address.
#
# Credentials and endpoints come from the environment: VANTORA_KEY, VANTORA_SECRET,
# VANTORA_ENDPOINT and VANTORA_DNS_ENDPOINT (or a cloudstack.ini credentials file).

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

resource "vantora_ssh_keypair" "admin" {
  name = "networking-admin"
}

resource "vantora_compute" "web" {
  zone         = var.zone
  display_name = "web-1"
  template     = "Vantora Debian 11"
  size         = "Petite"
  disk_size    = 10
  key_pair     = vantora_ssh_keypair.admin.name
}

# The public address; the cloud probes GET /health on port 80 of the instances it is attached to.
resource "vantora_ipaddress" "web" {
  zone = var.zone

  healthcheck_mode         = "http"
  healthcheck_port         = 80
  healthcheck_path         = "/health"
  healthcheck_interval     = 10
  healthcheck_timeout      = 2
  healthcheck_strikes_ok   = 2
  healthcheck_strikes_fail = 3

  tags = {
    role = "web"
  }
}

resource "vantora_secondary_ipaddress" "web" {
  compute_id = vantora_compute.web.id
  ip_address = vantora_ipaddress.web.ip_address
}

# A managed private network: the cloud hands out addresses from 10.0.0.10 to 10.0.0.250.
resource "vantora_network" "backend" {
  zone             = var.zone
  network_offering = "PrivNet"
  name             = "backend"

  start_ip = "10.0.0.10"
  end_ip   = "10.0.0.250"
  netmask  = "255.255.255.0"
}

resource "vantora_nic" "web_backend" {
  compute_id = vantora_compute.web.id
  network_id = vantora_network.backend.id
  ip_address = "10.0.0.20"
}

output "public_address" {
  value = vantora_ipaddress.web.ip_address
}

output "backend_address" {
  value = vantora_nic.web_backend.ip_address
}
