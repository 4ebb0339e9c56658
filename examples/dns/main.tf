# A DNS zone: a domain with an address, a mail exchanger and a text record.
#
# Credentials and endpoints come from the environment: VANTORA_KEY, VANTORA_SECRET and
# VANTORA_DNS_ENDPOINT (or a cloudstack.ini credentials file). To try it against the local cloud,
# follow the README's steps for the quickstart with this file instead.

terraform {
  required_providers {
    vantora = {
      source  = "vantora/vantora"
      version = "~> 0.1"
    }
  }
}

provider "vantora" {}

variable "domain" {
  type    = string
  default = "example.com"
}

resource "vantora_domain" "zone" {
  name = var.domain
}

resource "vantora_domain_record" "www" {
  domain      = vantora_domain.zone.name
  name        = "www"
  record_type = "A"
  content     = "192.0.2.10"
  ttl         = 300
}

# The domain's mail goes to mail.<domain>, which has an address of its own.
resource "vantora_domain_record" "mail_address" {
  domain      = vantora_domain.zone.name
  name        = "mail"
  record_type = "A"
  content     = "192.0.2.25"
}

resource "vantora_domain_record" "mx" {
  domain      = vantora_domain.zone.name
  name        = ""
  record_type = "MX"
  content     = vantora_domain_record.mail_address.hostname
  prio        = 10
}

resource "vantora_domain_record" "spf" {
  domain      = vantora_domain.zone.name
  name        = ""
  record_type = "TXT"
  content     = "v=spf1 mx -all"
}

output "hostnames" {
  value = [
    vantora_domain_record.www.hostname,
    vantora_domain_record.mx.hostname,
  ]
}

output "domain_token" {
  value = vantora_domain.zone.token
}
