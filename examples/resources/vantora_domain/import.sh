terraform import vantora_domain.example example.com
