resource "vantora_domain" "example" {
  name = "example.com"
}

resource "vantora_domain_record" "www" {
  domain      = vantora_domain.example.name
  name        = "www"
  record_type = "A"
  content     = "192.0.2.10"
  ttl         = 300
}

# A record with an empty name belongs to the domain itself (hostname "example.com").
resource "vantora_domain_record" "mail" {
  domain      = vantora_domain.example.name
  name        = ""
  record_type = "MX"
  content     = "mail.example.com"
  prio        = 10
}

resource "vantora_domain_record" "spf" {
  domain      = vantora_domain.example.name
  name        = ""
  record_type = "TXT"
  content     = "v=spf1 mx -all"
}
