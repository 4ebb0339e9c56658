terraform import vantora_affinity.web 6c3e9f10-3c3f-4d55-9a3c-4b7c1f8f0d21
terraform import vantora_affinity.web web-spread
