resource "vantora_security_group" "web" {
  name = "web"
}

resource "vantora_security_group" "lb" {
  name = "lb"
}

resource "vantora_security_group_rule" "ssh" {
  security_group = vantora_security_group.web.name
  type           = "INGRESS"
  protocol       = "TCP"
  cidr           = "10.0.0.0/8"
  start_port     = 22
  end_port       = 22
}

resource "vantora_security_group_rule" "ping" {
  security_group_id = vantora_security_group.web.id
  type              = "INGRESS"
  protocol          = "ICMP"
  cidr              = "0.0.0.0/0"
  icmp_type         = 8
  icmp_code         = 0
}

resource "vantora_security_group_rule" "from_lb" {
  security_group      = vantora_security_group.web.name
  type                = "INGRESS"
  user_security_group = vantora_security_group.lb.name
  start_port          = 80
  end_port            = 80
}
