# Sourced by the benchmarks: a static server for a folder on a free 127.0.0.1 port.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# start_static_server ROOT WORK serves ROOT with nginx (its files under WORK/nginx, each answer's status, body
# bytes, Range, path and bytes with headers logged to WORK/nginx/access.log), or with python3 -m http.server when
# nginx is missing.
# Sets port, base, server_pid and server_name.
start_static_server() {
  local root=$1 work=$2
  port=$(free_port)
  base="http://127.0.0.1:$port"
  if command -v nginx >/dev/null; then
    server_name=nginx
    mkdir -p "$work/nginx"
    local user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user root;"
    cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  log_format sent '\$status \$body_bytes_sent "\$http_range" \$uri \$bytes_sent';
  access_log $work/nginx/access.log sent;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/zip zip; application/json json; text/plain wtf; }
  server { listen 127.0.0.1:$port; root $root; }
}
CONF
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    server_pid=$!
  else
    server_name="python3 -m http.server"
    python3 -m http.server "$port" --bind 127.0.0.1 --directory "$root" >/dev/null 2>&1 &
    server_pid=$!
  fi
}
