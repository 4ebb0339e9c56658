resource "vantora_ipaddress" "web" {
  zone = "lumen-1"

  healthcheck_mode         = "http"
  healthcheck_port         = 80
  healthcheck_path         = "/health"
  healthcheck_interval     = 10
  healthcheck_timeout      = 2
  healthcheck_strikes_ok   = 2
  healthcheck_strikes_fail = 3

  tags = {
    role = "web"
  }
}
