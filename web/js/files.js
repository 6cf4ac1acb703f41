// Files between the viewer and the remote machine through the host's /files
// routes: copied remote files to download, local files to send. The page's
// session cookie is what lets these requests in.

export function baseName(path) {
  const parts = String(path).split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : String(path);
}

export function downloadHref(path) {
  return `files/download?path=${encodeURIComponent(path)}`;
}

export function uploadUrl(name) {
  return `files/upload?name=${encodeURIComponent(name)}`;
}

// What to tell the person after an upload answered with `status` and `text`.
export function uploadOutcome(name, status, text) {
  if (status === 201) {
    let saved = name;
    let path = null;
    try {
      const answer = JSON.parse(text);
      if (typeof answer.name === 'string') saved = answer.name;
      if (typeof answer.path === 'string') path = answer.path;
    } catch {
      // The name sent is the best guess.
    }
    return { ok: true, saved, path, message: `Sent ${saved} to the remote Downloads folder` };
  }
  const reason = typeof text === 'string' && text.trim() ? text.trim() : `error ${status}`;
  if (status === 0) return { ok: false, message: `Sending ${name} failed: the connection broke` };
  return { ok: false, message: `Sending ${name} failed: ${reason}` };
}

// Sends one File; onProgress(fraction) while it goes. Resolves with
// uploadOutcome(...) and never rejects.
export function sendFile(file, onProgress = () => {}) {
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open('PUT', uploadUrl(file.name));
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
    };
    xhr.onload = () => resolve(uploadOutcome(file.name, xhr.status, xhr.responseText));
    xhr.onerror = () => resolve(uploadOutcome(file.name, 0, ''));
    xhr.send(file);
  });
}

// Fetches a copied file through a link, once the host said it will give it;
// resolves with a reason when it will not.
export async function fetchCopied(path, doc = document) {
  let response;
  try {
    response = await fetch(downloadHref(path), { method: 'HEAD', credentials: 'same-origin' });
  } catch {
    return 'The host cannot be reached';
  }
  if (!response.ok) {
    const full = await fetch(downloadHref(path), { credentials: 'same-origin' }).catch(() => null);
    const text = full ? (await full.text()).trim() : '';
    return text || `The file cannot be fetched (error ${response.status})`;
  }
  const a = doc.createElement('a');
  a.href = downloadHref(path);
  a.download = baseName(path);
  doc.body.append(a);
  a.click();
  a.remove();
  return null;
}
