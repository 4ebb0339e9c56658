data "vantora_compute_size" "medium" {
  name = "Medium"
}

output "medium_memory_mb" {
  value = data.vantora_compute_size.medium.memory
}
