# Usually made elsewhere; here so that the example runs on its own.
resource "vantora_security_group" "shared" {
  name        = "shared-web"
  description = "web front ends"
}

resource "vantora_security_group_rule" "https" {
  security_group_id = vantora_security_group.shared.id
  type              = "INGRESS"
  protocol          = "TCP"
  cidr              = "0.0.0.0/0"
  start_port        = 443
  end_port          = 443
}

data "vantora_security_group" "web" {
  name       = vantora_security_group.shared.name
  depends_on = [vantora_security_group_rule.https]
}

output "web_ingress_ports" {
  value = [for r in data.vantora_security_group.web.ingress : "${r.start_port}-${r.end_port}"]
}
