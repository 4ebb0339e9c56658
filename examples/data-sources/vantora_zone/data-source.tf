data "vantora_zone" "home" {
  name = "lumen-1"
}

output "zone_id" {
  value = data.vantora_zone.home.id
}
