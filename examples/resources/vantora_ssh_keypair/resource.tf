resource "vantora_ssh_keypair" "admin" {
  name = "admin"
}

output "admin_private_key" {
  value     = vantora_ssh_keypair.admin.private_key
  sensitive = true
}
