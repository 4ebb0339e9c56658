terraform import vantora_domain_record.www 1234
