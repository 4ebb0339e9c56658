resource "vantora_security_group" "web" {
  name = "web"
}

resource "vantora_security_group" "lb" {
  name = "lb"
}

resource "vantora_security_group_rules" "web" {
  security_group = vantora_security_group.web.name

  ingress {
    protocol                 = "TCP"
    ports                    = ["22", "80-90"]
    cidr_list                = ["10.0.0.0/8", "192.168.0.0/16"]
    user_security_group_list = [vantora_security_group.lb.name]
  }

  ingress {
    protocol  = "ICMP"
    icmp_type = 8
    icmp_code = 0
    cidr_list = ["0.0.0.0/0"]
  }

  egress {
    protocol  = "TCP"
    ports     = ["443"]
    cidr_list = ["0.0.0.0/0", "::/0"]
  }
}
