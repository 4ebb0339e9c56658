# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_domain" "shared" {
  name = "shop.example.com"
}

data "vantora_domain" "shop" {
  name = vantora_domain.shared.name
}

resource "vantora_domain_record" "shop_www" {
  domain      = data.vantora_domain.shop.id
  name        = "www"
  record_type = "A"
  content     = "192.0.2.80"
}

output "shop_token" {
  value     = data.vantora_domain.shop.token
  sensitive = true
}
