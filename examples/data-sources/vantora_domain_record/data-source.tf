# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_domain" "mail" {
  name = "post.example.com"
}

resource "vantora_domain_record" "mx" {
  domain      = vantora_domain.mail.name
  name        = ""
  record_type = "MX"
  content     = "mx.post.example.com"
  prio        = 10
}

# The mail exchanger of the domain itself (an empty name).
data "vantora_domain_record" "mx" {
  domain      = vantora_domain.mail.name
  name        = vantora_domain_record.mx.name
  record_type = "MX"
}

output "mail_exchanger" {
  value = "${data.vantora_domain_record.mx.prio} ${data.vantora_domain_record.mx.content}"
}
