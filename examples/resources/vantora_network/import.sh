terraform import vantora_network.backend 7a1e3c55-0d2b-4f6e-8c9a-2b4d6f8a0c1e
