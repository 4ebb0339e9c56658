terraform import vantora_security_group.web web
terraform import vantora_security_group.web 2f0c6a2e-8e1b-4c1f-9d0a-6b3e1f2a4c5d
