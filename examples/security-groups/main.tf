# A web group: SSH (22) and HTTP on 80-90, from two private prefixes and from the members of a
# load-balancer group; ping from anywhere; HTTPS out.
#
# Credentials and endpoints come from the environment: VANTORA_KEY, VANTORA_SECRET and
# VANTORA_ENDPOINT (or a cloudstack.ini credentials file). Against the local cloud:
#
#   vantora-sim &                       # prints the endpoint, key and secret
#   export VANTORA_ENDPOINT=http://127.0.0.1:8765/compute VANTORA_KEY=... VANTORA_SECRET=...
#   terraform apply      # the README's dev_overrides block runs this build: no init

terraform {
  required_providers {
    vantora = {
      source  = "vantora/vantora"
      version = "~> 0.1"
    }
  }
}

provider "vantora" {}

resource "vantora_security_group" "lb" {
  name        = "example-lb"
  description = "load balancers"
}

resource "vantora_security_group" "web" {
  name        = "example-web"
  description = "web servers"
}

# Ports 22 and 80-90 from 10.0.0.0/8, from 192.168.0.0/16 and from the lb group: six rules.
resource "vantora_security_group_rules" "web" {
  security_group_id = vantora_security_group.web.id

  ingress {
    description              = "ssh and web"
    protocol                 = "TCP"
    ports                    = ["22", "80-90"]
    cidr_list                = ["10.0.0.0/8", "192.168.0.0/16"]
    user_security_group_list = [vantora_security_group.lb.name]
  }

  ingress {
    description = "ping"
    protocol    = "ICMP"
    icmp_type   = 8
    icmp_code   = 0
    cidr_list   = ["0.0.0.0/0"]
  }

  egress {
    description = "https out"
    protocol    = "TCP"
    ports       = ["443"]
    cidr_list   = ["0.0.0.0/0"]
  }
}

# A single rule: the load balancers may reach the health port.
resource "vantora_security_group_rule" "health" {
  security_group      = vantora_security_group.web.name
  type                = "INGRESS"
  protocol            = "TCP"
  user_security_group = vantora_security_group.lb.name
  start_port          = 8080
  end_port            = 8080
}

output "web_group_id" {
  value = vantora_security_group.web.id
}

output "web_rule_ids" {
  value = flatten([for b in vantora_security_group_rules.web.ingress : b.ids])
}
