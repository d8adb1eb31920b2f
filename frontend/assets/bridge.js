// The backend's operations and events, as the shell supplies them.

export function call(name, ...args) {
  return window.quorvane.call(name, ...args);
}

// Never rejects: { ok: true, value } or { ok: false, error }.
export async function attempt(name, ...args) {
  try {
    return { ok: true, value: await call(name, ...args) };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

// A call whose failure the page ignores.
export function fireAndForget(name, ...args) {
  attempt(name, ...args);
}

export function on(name, handler) {
  window.quorvane.on(name, (value) => {
    try {
      handler(value);
    } catch (error) {
      console.error(error);
    }
  });
}

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
