resource "vantora_domain" "example" {
  name = "example.com"
}

resource "vantora_domain_record" "www" {
  domain      = vantora_domain.example.name
  name        = "www"
  record_type = "A"
  content     = "192.0.2.10"
}
