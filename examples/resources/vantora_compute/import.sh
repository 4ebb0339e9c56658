terraform import vantora_compute.web 6f2b7f0e-5a3b-4f4e-9f64-0a8f5c2d7e11
terraform import vantora_compute.web web-1
