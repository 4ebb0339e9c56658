# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_ssh_keypair" "team" {
  name = "team-admin"
}

data "vantora_ssh_keypair" "admin" {
  name = vantora_ssh_keypair.team.name
}

output "admin_fingerprint" {
  value = data.vantora_ssh_keypair.admin.fingerprint
}
