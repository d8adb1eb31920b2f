// Minimal page: shows the launcher version from the backend.
const root = document.getElementById('root');

async function start() {
  const version = await window.quorvane.call('GetVersion');
  root.innerHTML = '';
  const v = document.createElement('div');
  v.className = 'version';
  v.id = 'version';
  v.textContent = 'v' + version;
  root.appendChild(v);
}

start().catch((err) => {
  root.textContent = String(err);
});
