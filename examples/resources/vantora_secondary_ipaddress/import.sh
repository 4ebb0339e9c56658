terraform import vantora_secondary_ipaddress.web 0b4c6d5e-1111-4222-8333-444455556666_198.18.0.12
