terraform import vantora_nic.backend 3d9a5b7c-2e4f-4a6b-8c0d-1e2f3a4b5c6d
