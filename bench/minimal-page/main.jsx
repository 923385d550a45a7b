// The smallest Vite + React page with a sign-in form: the baseline for the interface's own
// sign-in screen in the browser benchmark.
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';

function SignIn() {
  const [email, setEmail] = useState('');
  return (
    <form onSubmit={(event) => event.preventDefault()} style={{ maxWidth: 320, margin: '80px auto', fontFamily: 'sans-serif' }}>
      <h1>Sign in</h1>
      <label>Email <input value={email} onChange={(event) => setEmail(event.target.value)} /></label>
      <label>Password <input type="password" /></label>
      <button type="submit">Sign in</button>
    </form>
  );
}

createRoot(document.getElementById('root')).render(<StrictMode><SignIn /></StrictMode>);
