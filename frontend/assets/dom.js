// A tiny element builder: every text goes in as a text node, never as markup.
//   h('button', { id: 'x', class: 'a b', on: { click: fn } }, '보기')

export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value == null || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key === 'on') for (const [event, fn] of Object.entries(value)) el.addEventListener(event, fn);
    else el.setAttribute(key, value === true ? '' : String(value));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child == null || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
}

export const byId = (id) => document.getElementById(id);

// Props that make a non-button element act as one: reachable with Tab,
// announced as a button, run by a click, Enter or Space.
export function pressable(action) {
  return {
    role: 'button',
    tabindex: '0',
    on: {
      click: action,
      keydown: (event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        action(event);
      },
    },
  };
}

// Lines of text with a <br> between them.
export function lines(value) {
  const parts = String(value ?? '').split('\n');
  return parts.flatMap((part, i) => (i === 0 ? [part] : [h('br'), part]));
}

// Parts joined by `separator`, each kept on one line: a long text wraps
// between parts, never inside one ("약 2분 남음" stays whole).
export function unbroken(parts, separator) {
  return parts.flatMap((part, i) => {
    const piece = h('span', { class: 'unbroken' }, part);
    return i === 0 ? [piece] : [separator, piece];
  });
}
