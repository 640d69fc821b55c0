import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './core/theme/index.css';
import { rootFor } from './app/App';

const Root = rootFor(window.location.pathname);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
