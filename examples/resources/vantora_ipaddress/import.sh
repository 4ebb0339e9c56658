terraform import vantora_ipaddress.web 2f0d5d7c-8a0a-4d3c-9b5e-0f3a1c2b4d6e
terraform import vantora_ipaddress.web 198.18.0.12
