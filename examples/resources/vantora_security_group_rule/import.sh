terraform import vantora_security_group_rule.ssh 8a1d4c2e-5b6f-4a7c-9d8e-0f1a2b3c4d5e
